<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:s="urn:shop" exclude-result-prefixes="s">
<!-- joins through key(): one value, a node-set of values, several declarations of one name,
     computed use values, namespaced match patterns and lookups from a stylesheet document -->
<xsl:key name="person" match="person" use="@id"/>
<xsl:key name="item" match="item" use="@code"/>
<xsl:key name="named" match="person" use="name"/>
<xsl:key name="city" match="person" use="@city"/>
<xsl:key name="any" match="person" use="@id"/>
<xsl:key name="any" match="item" use="@code"/>
<xsl:key name="pair" match="order" use="concat(@who, '/', @item)"/>
<xsl:key name="orders-of" match="order" use="@who"/>
<xsl:key name="vip" match="s:vip" use="@ref"/>
<xsl:key name="by-tag" match="item" use="@tag"/>
<xsl:key name="text" match="name" use="."/>
<xsl:key name="sheet" match="xsl:key" use="@name"/>
<xsl:template match="/">
  <r>
    <xsl:for-each select="//order">
      <o who="{key('person', @who)/name}" item="{key('item', @item)}"
         known="{count(key('person', @who))}"/>
    </xsl:for-each>
    <whole full="{count(key('named', 'Ana Lima'))}" part="{count(key('named', 'Ana'))}"/>
    <set><xsl:for-each select="key('person', //order/@who)"><p id="{@id}"/></xsl:for-each></set>
    <union><xsl:for-each select="key('any', 'i2') | key('any', 'p1')"><n v="{name()}"/></xsl:for-each></union>
    <two n="{count(key('any', //order[1]/@*))}"/>
    <pair n="{count(key('pair', 'p2/i1'))}" qty="{key('pair', 'p2/i1')/@qty}"/>
    <sum p2="{sum(key('orders-of', 'p2')/@qty)}"/>
    <vip><xsl:value-of select="key('person', key('vip', 'p3')/@ref)/name"/></vip>
    <tags><xsl:for-each select="key('by-tag', 'red')"><t><xsl:value-of select="."/></t></xsl:for-each></tags>
    <text n="{count(key('text', 'Bo'))}"/>
    <none a="{count(key('person', 'p9'))}" b="{count(key('nosuch', 'x'))}" c="{count(key('person', ''))}"/>
    <cities><xsl:for-each select="//person[generate-id() = generate-id(key('city', @city)[1])]">
      <c name="{@city}" n="{count(key('city', @city))}"/></xsl:for-each></cities>
    <sheet><xsl:for-each select="document('')">
      <k n="{count(key('sheet', 'any'))}"/></xsl:for-each></sheet>
    <xsl:apply-templates select="//item"/>
  </r>
</xsl:template>
<xsl:template match="item">
  <xsl:variable name="code" select="@code"/>
  <i code="{$code}" buyers="{count(key('orders-of', 'p2')[@item = $code])}"/>
</xsl:template>
</xsl:stylesheet>
