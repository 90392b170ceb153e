<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:ext="urn:ext" extension-element-prefixes="ext">
<!-- xsl:import with apply-imports, xsl:include, attribute sets, strip-space against
     preserve-space, xsl:message, xsl:fallback for an unknown extension element, lang() and
     unparsed-entity-uri() -->
<xsl:import href="imported_rules.xsl"/>
<xsl:include href="included_sets.xsl"/>
<xsl:strip-space elements="*"/>
<xsl:preserve-space elements="pre"/>
<xsl:template match="/">
  <xsl:message>modules: started</xsl:message>
  <r logo="{unparsed-entity-uri('logo')}" none="{unparsed-entity-uri('none')}">
    <xsl:apply-templates select="list/*"/>
    <ext:unknown><xsl:fallback><fallback/></xsl:fallback></ext:unknown>
    <langs en="{count(//*[lang('en')])}" fr="{count(//*[lang('fr')])}" gb="{count(//*[lang('en-gb')])}"/>
    <texts n="{count(//text())}"/>
  </r>
</xsl:template>
<xsl:template match="item">
  <own xsl:use-attribute-sets="wide"><xsl:apply-imports/></own>
  <xsl:element name="set" use-attribute-sets="base"/>
</xsl:template>
<xsl:template match="pre"><pre><xsl:copy-of select="node()"/></pre></xsl:template>
</xsl:stylesheet>
