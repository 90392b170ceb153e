<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:exsl="http://exslt.org/common" exclude-result-prefixes="exsl">
<!-- grouping through keys: by one value, by two values joined, groups sorted by their size and
     by sums, grouping inside each group, and a key over a temporary tree -->
<xsl:key name="region" match="sale" use="@region"/>
<xsl:key name="both" match="sale" use="concat(@region, '|', @product)"/>
<xsl:key name="sorted" match="s" use="@p"/>
<xsl:template match="/">
  <r>
    <xsl:for-each select="//sale[count(. | key('region', @region)[1]) = 1]">
      <xsl:sort select="count(key('region', @region))" data-type="number" order="descending"/>
      <xsl:sort select="@region"/>
      <g region="{@region}" n="{count(key('region', @region))}"
         total="{sum(key('region', @region)/@amount)}">
        <xsl:for-each select="key('region', @region)[generate-id() =
            generate-id(key('both', concat(@region, '|', @product))[1])]">
          <xsl:sort select="@product"/>
          <p name="{@product}" sum="{sum(key('both', concat(@region, '|', @product))/@amount)}"/>
        </xsl:for-each>
      </g>
    </xsl:for-each>
    <xsl:variable name="tree">
      <xsl:for-each select="//sale"><xsl:sort select="@amount" data-type="number"/>
        <s p="{@product}" a="{@amount}"/></xsl:for-each>
    </xsl:variable>
    <xsl:for-each select="exsl:node-set($tree)/s[generate-id() = generate-id(key('sorted', @p)[1])]">
      <t p="{@p}" first="{@a}" n="{count(key('sorted', @p))}"/>
    </xsl:for-each>
  </r>
</xsl:template>
</xsl:stylesheet>
